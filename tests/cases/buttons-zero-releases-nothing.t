# A state of 0 carries no report: button 1 stays down until a non-zero state
# without bit 0 lifts it.
buttons 0x1
buttons 0
buttons 0x2

press 1
release 1
