# The whole screen: 65535 lands on the last column and row, 1 on the first.
move 65535 65535 area 0 0 1024 768
move 32768 32768 area 0 0 1024 768
move 1 1 area 0 0 1024 768

motion 1023 767
motion 511 383
motion 0 0
