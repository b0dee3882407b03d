<?php
// Query values reach $_GET exactly as they were sent, undecoded; the page
// decodes its own parameter.
$name = isset($_GET['name']) ? rawurldecode(str_replace('+', ' ', $_GET['name'])) : 'stranger';
?>
<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>Hello</title></head>
<body><h1>Hello, <?php echo htmlspecialchars($name, ENT_QUOTES, 'UTF-8'); ?>!</h1></body>
</html>
