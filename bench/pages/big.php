<?php
// About 100 KB: 1600 lines of 64 bytes.
for ($line = 0; $line < 1600; $line++)
    echo str_pad((string) $line, 63, '.'), "\n";
