<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>Brenvik</title></head>
<body>
<h1>Brenvik is running</h1>
<p>PHP <?php echo htmlspecialchars(PHP_VERSION); ?> made this page at <?php echo date('H:i:s'); ?>.</p>
<ul>
  <li><a href="/hello.php?name=World">/hello.php?name=World</a></li>
  <li><a href="/sub/page.php">/sub/page.php</a></li>
</ul>
</body>
</html>
