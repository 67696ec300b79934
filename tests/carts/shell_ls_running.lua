-- ls and dir list nothing while a cart runs, in exec mode too: no heading reaches the output.
ls()
ls("*")
ls("/")
dir("missing")
printh("ok done")
