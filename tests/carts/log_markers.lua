-- An error report whose lines begin with the log's block markers '>' and '<'; the traceback line
-- that the player writes after them.
assert(false, ">y\n<x")
