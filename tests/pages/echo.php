<?php
// Every parameter as hex name = hex value, one per line, in $_GET's order.
foreach ($_GET as $name => $value) {
    echo bin2hex($name), '=', bin2hex($value), "\n";
}
