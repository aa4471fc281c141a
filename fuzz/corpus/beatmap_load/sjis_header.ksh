title=テスト
artist=音楽
t=120
--
1000|00|--
--
