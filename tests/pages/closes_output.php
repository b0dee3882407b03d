<?php
// Sends its page, then becomes a process (the same one) that closes its
// output, and every copy of it that PHP kept, and runs on for
// ?ms=MILLISECONDS (default 3000).
$seconds = (isset($_GET['ms']) ? (int) $_GET['ms'] : 3000) / 1000;
echo 'early';
while (ob_get_level() > 0) {
    ob_end_flush();
}
flush();
$closeAll = 'for fd in /proc/$$/fd/*; do n=${fd##*/}; [ "$n" -ne 2 ] && eval "exec $n>&-"; done';
pcntl_exec('/bin/bash', ['-c', "$closeAll; exec sleep $seconds"]);
