<?php
// Writes a line to its standard error once its page has gone out: that line
// belongs on the server's console, never in the answer.
echo "page\n";
if (ob_get_level() > 0) {
    ob_flush();
}
flush();
file_put_contents('php://stderr', "soak: PHP's standard error\n");
echo "end\n";
