<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>A page in a folder</title></head>
<body><p>This page lives in the folder <code>sub</code>; <?php echo 6 * 7; ?> is computed by PHP.</p></body>
</html>
