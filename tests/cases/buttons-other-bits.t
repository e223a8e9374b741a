# Bits other than 0 and 2 are remembered but drive nothing.
buttons 0x2
buttons 0x8
buttons 0xffff
buttons 0xfffa

press 1
press 3
release 1
release 3
