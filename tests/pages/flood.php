<?php
// ?mib=COUNT MiB of numbered lines of 16 bytes each (default 10); with
// ?mib=0, lines without end.
$mib = isset($_GET['mib']) ? (int) $_GET['mib'] : 10;
$lines = $mib * 65536;
for ($i = 0; $mib == 0 || $i < $lines; $i += 4096) {
    $block = '';
    for ($j = $i; $j < $i + 4096; ++$j) {
        $block .= sprintf("%015x\n", $j);
    }
    echo $block;
}
