<?php
// ?mib=N: N MiB in 16-byte lines that show their position.
$lines = (isset($_GET['mib']) ? (int) $_GET['mib'] : 1) * 65536;
for ($i = 0; $i < $lines; $i++) {
    printf("%015x\n", $i);
}
