<?php
// Log lines on standard error before and after PHP's first flush, around the
// page's own output; ?n=COUNT writes that many more of them.
error_log('LOGMARK before the page');
echo 'A';
flush();
error_log('LOGMARK after the first flush');
file_put_contents('php://stderr', "ERRMARK on php://stderr\n");
$lines = isset($_GET['n']) ? (int) $_GET['n'] : 0;
for ($i = 0; $i < $lines; ++$i) {
    file_put_contents('php://stderr', "ERRMARK line $i of a long log\n");
}
echo 'B';
