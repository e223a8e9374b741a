# Every record carries its own target area.
move 1 1 area 100 200 1024 768
move 65535 65535 area 100 200 400 300
move 1 1 area 300 100 1 1
move 65535 65535 area 300 101 1 1

motion 100 200
motion 499 499
motion 300 100
motion 300 101
