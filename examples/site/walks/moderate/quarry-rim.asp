<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Quarry Rim</title>
<meta name="description" content="Around the edge of the old limestone quarry">
<link rel="stylesheet" href="/style.css">
</head>
<body>
<p class="nav"><a href="/index.html">Harrowmere Hill Walkers</a></p>
<h1>Quarry Rim</h1>
<p>Six miles around the fenced edge of the disused limestone quarry, now a nature reserve.
Peregrine falcons nest on the north face; please keep voices low near the viewing point.</p>
</body>
</html>
