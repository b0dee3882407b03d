<?php
header('Location: /echo.php?from=redirect');
