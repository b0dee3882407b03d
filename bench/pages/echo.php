<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>Echo</title></head>
<body><ul>
<?php foreach (array('a', 'b', 'c') as $name): ?>
<li><?php echo $name, ' = ', htmlspecialchars(isset($_GET[$name]) ? $_GET[$name] : '', ENT_QUOTES, 'UTF-8'); ?></li>
<?php endforeach; ?>
</ul></body>
</html>
