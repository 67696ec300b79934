-- stop() ends the program at once and the player exits with status 0.
printh("ok before stop")
stop()
printh("fail after stop")
