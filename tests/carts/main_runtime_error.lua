function f(t)
 return t.x.y
end
function _update()
 f({})
end
