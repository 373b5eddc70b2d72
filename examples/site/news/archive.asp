<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Newsletter archive</title>
<meta name="description" content="All newsletters since the club was founded">
<link rel="stylesheet" href="/style.css">
</head>
<body>
<p class="nav"><a href="/index.html">Harrowmere Hill Walkers</a></p>
<h1>Newsletter archive</h1>
<ul><li><a href="2024/spring-newsletter.html">Spring 2024</a></li>
<li><a href="2024/autumn-newsletter.htm">Autumn 2024</a></li>
<li><a href="2023/agm-minutes.htm">Minutes of the 2023 AGM</a></li></ul>
</body>
</html>
