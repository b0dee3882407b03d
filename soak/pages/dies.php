<?php
// Sends part of its page, then dies by a signal before it ends.
echo str_repeat("partial\n", 1000);
flush();
posix_kill(posix_getpid(), SIGKILL);
echo "never sent\n";
