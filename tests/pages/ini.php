<?php
// A setting of PHP's configuration: ?name=NAME.
echo ini_get($_GET['name']);
