<?php
// Ends with an exit code of its own choosing, which is no crash.
echo 'exiting';
exit(3);
