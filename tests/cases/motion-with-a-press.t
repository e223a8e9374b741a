# The motion comes first, then the button.
move 1 1 area 321 123 1 1 buttons left
buttons none

motion 321 123
press 1
release 1
