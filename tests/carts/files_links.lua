-- Console paths never follow a symbolic link out of the root folder: files_run.sh plants
-- carts/out (a folder outside) and carts/victim.rk (a file outside), and a folder whose name
-- holds a carriage return. Names with control characters are refused.
save("out/x.rk")
save("victim.rk")
mkdir("out/newdir")
mkdir("bad\nname")
ls("out")
cd("out")
cd("bad\rname")
-- neither cd moved the current folder: this lands in the root
save("after_cd.rk")
save("inside.rk")
printh("ok done")
