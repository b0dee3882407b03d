<?php
// Each descriptor PHP holds, with what it refers to: "0:pipe:[123] 1:...".
$fds = array_diff(scandir('/proc/self/fd'), array('.', '..'));
sort($fds, SORT_NUMERIC);
$described = array();
foreach ($fds as $fd) {
    $described[] = $fd . ':' . @readlink("/proc/self/fd/$fd");
}
echo implode(' ', $described);
