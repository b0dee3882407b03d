<?php
// Starts a process in a session of its own that keeps this page's output open
// for ?s=SECONDS (default 30) after PHP has ended, and writes its pid to the
// file ?pidfile=PATH.
$seconds = isset($_GET['s']) ? (int) $_GET['s'] : 30;
$output = fopen('php://stdout', 'w');
$process = proc_open(['setsid', 'sleep', (string) $seconds], [0 => ['file', '/dev/null', 'r'], 1 => $output], $pipes);
file_put_contents($_GET['pidfile'], proc_get_status($process)['pid']);
echo 'started';
