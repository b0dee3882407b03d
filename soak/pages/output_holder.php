<?php
// Leaves behind a process in a session of its own that keeps this PHP's
// standard output open for 30 s after PHP has ended. Its process id goes to
// holder.pid in the soak's folder (from the server's environment, which PHP
// inherits), so that the soak can end it.
$folder = getenv('BRENVIK_SOAK_FOLDER');
if ($folder === false) {
    exit("no soak folder\n");
}
$pidFile = escapeshellarg($folder . '/holder.pid');
proc_open(['setsid', '-f', 'sh', '-c', "echo \$\$ > $pidFile; exec sleep 30"],
          [0 => ['file', '/dev/null', 'r']], $pipes);
echo "holder started\n";
