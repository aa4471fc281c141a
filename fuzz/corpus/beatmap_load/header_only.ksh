title=Only a header
t=120
