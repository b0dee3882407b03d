<?php
// When the request arrived, as PHP tells it, and PHP's clock now.
printf('%d %.6f %.6f', $_SERVER['REQUEST_TIME'], $_SERVER['REQUEST_TIME_FLOAT'], microtime(true));
