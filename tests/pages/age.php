<?php
// This PHP process's id, and how long ago it started, in milliseconds: from
// its start time in /proc (in clock ticks of 1/100 s since boot) and the
// system's uptime.
$stat = file_get_contents('/proc/self/stat');
$fields = explode(' ', substr($stat, strrpos($stat, ')') + 2));
$startedTicks = (int) $fields[19];
$uptime = (float) explode(' ', file_get_contents('/proc/uptime'))[0];
printf('pid=%d age=%d', getmypid(), (int) round(($uptime - $startedTicks / 100) * 1000));
