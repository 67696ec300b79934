-- A cart that only finishes: for runs whose point is the player around it.
printh("ok done")
