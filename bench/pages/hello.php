<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"><title>Hello</title></head>
<body><h1>Hello, world!</h1></body>
</html>
