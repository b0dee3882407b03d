<?php
// Writes without end, 1 MiB at a time: the server ends it at its limit.
$chunk = str_repeat("endless output.\n", 65536);
for (;;) {
    echo $chunk;
}
