<?php
// Appends ?id= as a line to the file ?log=, so that a test sees the order
// in which requests' PHP ran; echoes the id.
file_put_contents($_GET['log'], $_GET['id'] . "\n", FILE_APPEND | LOCK_EX);
echo $_GET['id'];
