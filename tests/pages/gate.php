<?php
// Waits at a gate that the test opens, so that the test can see every
// request's PHP running at once: marks its start in the gate folder, waits
// until the file "open" is there (at most 90 s), then echoes its parameters.
$gate = $_GET['gate'];
touch("$gate/started-" . $_GET['id']);
for ($i = 0; $i < 9000 && !file_exists("$gate/open"); ++$i) {
    usleep(10000);
    clearstatcache();
}
if (!file_exists("$gate/open")) {
    echo 'the gate never opened; ';
}
echo 'id=', $_GET['id'], ' word=', $_GET['word'];
