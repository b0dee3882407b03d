<?php
echo "a\0b\0";
echo str_repeat('x', 200000), "\0", 'end';
