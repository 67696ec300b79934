-- Keeps every table it makes: the 2 MB memory budget ends the program.
t = {}
function _update()
 for i = 1, 1000 do add(t, {i, i, i, i}) end
end
