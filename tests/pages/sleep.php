<?php
$seconds = isset($_GET['s']) ? (int) $_GET['s'] : 1;
sleep($seconds);
echo 'slept ', $seconds;
