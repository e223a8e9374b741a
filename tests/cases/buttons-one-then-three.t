# Button 1 is handled before button 3.
buttons 0x1
buttons 0x4
buttons 0x5
buttons none

press 1
release 1
press 3
press 1
release 1
release 3
