title=Bad
t=120
--
100|00|--
--
