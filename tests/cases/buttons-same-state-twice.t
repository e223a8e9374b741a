buttons left
buttons left
buttons 0x3
buttons 0x1

press 1
