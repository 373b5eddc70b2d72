<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Photo gallery</title>
<meta name="description" content="Pictures from walks, trips and the annual dinner">
<link rel="stylesheet" href="/style.css">
</head>
<body>
<p class="nav"><a href="/index.html">Harrowmere Hill Walkers</a></p>
<h1>Gallery</h1>
<p>Photographs are added after each walk by the leader. Send yours to the secretary.</p>
</body>
</html>
