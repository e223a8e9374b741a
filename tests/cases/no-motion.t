# A zero coordinate, or a record without move, moves nothing; its buttons
# still apply.
move 0 40000 area 0 0 1024 768 buttons 0x1
move 40000 0 area 0 0 1024 768 buttons 0x2
at 40000 40000 area 0 0 1024 768 buttons 0x4
move 40000 40000 area 0 0 1024 768 buttons 0x6

press 1
release 1
press 3
motion 624 468
