# Too wide for 32 bits: saturated to the right edge, not wrapped to the left;
# the most negative position lands on the origin's side, confined to the screen.
move 65535 65535 area 0 0 100000 768
move -2147483648 -2147483648 area 0 0 1024 768

motion 1023 767
motion 0 0
