<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Membership fees</title>
<meta name="description" content="Annual fees for adults, couples and juniors">
<link rel="stylesheet" href="/style.css">
</head>
<body>
<p class="nav"><a href="/index.html">Harrowmere Hill Walkers</a></p>
<h1>Fees</h1>
<table><tr><td>Adult</td><td>18 pounds</td></tr><tr><td>Couple</td><td>30 pounds</td></tr>
<tr><td>Junior (10 to 17)</td><td>5 pounds</td></tr></table>
<p>Fees pay for insurance, the newsletter and the support car on the Three Peaks Challenge.</p>
</body>
</html>
