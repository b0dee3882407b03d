<?php
// Sleeps ?s=SECONDS (default 1); with ?pidfile=PATH, writes its process id there first.
$seconds = isset($_GET['s']) ? (int) $_GET['s'] : 1;
if (isset($_GET['pidfile'])) {
    file_put_contents($_GET['pidfile'], getmypid());
}
sleep($seconds);
echo 'slept ', $seconds;
