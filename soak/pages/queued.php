<?php
// Takes ?ms=MILLISECONDS (default 1000) of wall time, holding its PHP slot;
// with ?count=NAME, first appends one byte to NAME in the soak's folder, so
// that the soak can count the runs.
if (isset($_GET['count']) && preg_match('/^[a-z-]+$/', $_GET['count'])) {
    file_put_contents(getenv('BRENVIK_SOAK_FOLDER') . '/' . $_GET['count'], 'x', FILE_APPEND | LOCK_EX);
}
usleep((isset($_GET['ms']) ? (int) $_GET['ms'] : 1000) * 1000);
echo "queued\n";
