<?php
// ?mib=N: N MiB of 64-byte lines, made at once.
$mib = isset($_GET['mib']) ? (int) $_GET['mib'] : 1;
echo str_repeat(str_repeat('x', 63) . "\n", 16384 * $mib);
