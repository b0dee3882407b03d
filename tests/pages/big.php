<?php
// 2 MiB, more than any pipe holds, in 16-byte lines that show their position.
for ($i = 0; $i < 131072; $i++) {
    printf("%015x\n", $i);
}
