-- Small programs: sieve, sorting, queens, memoised recursion, binary search, string building,
-- a tiny state machine and a particle update in sixteenths.
local function join(t)
  local s = ""
  for i = 1, #t do s = s .. (i > 1 and " " or "") .. tostring(t[i]) end
  return s
end

-- sieve of Eratosthenes
local limit, composite, primes = 500, {}, {}
for i = 2, limit do
  if not composite[i] then
    primes[#primes + 1] = i
    for j = i + i, limit, i do composite[j] = true end
  end
end
printh(#primes .. " " .. primes[#primes])

-- quicksort on a pseudo-random list (linear congruence kept small)
local seed = 7
local function rnd() seed = (seed * 13 + 7) % 1021; return seed end
local arr = {}
for i = 1, 60 do arr[i] = rnd() % 200 end
local function qsort(a, lo, hi)
  if lo >= hi then return end
  local p, i = a[hi], lo
  for j = lo, hi - 1 do
    if a[j] < p then a[i], a[j] = a[j], a[i]; i = i + 1 end
  end
  a[i], a[hi] = a[hi], a[i]
  qsort(a, lo, i - 1)
  qsort(a, i + 1, hi)
end
qsort(arr, 1, #arr)
printh(join(arr))

-- binary search
local function bsearch(a, x)
  local lo, hi = 1, #a
  while lo <= hi do
    local mid = lo + (hi - lo - (hi - lo) % 2) / 2
    if a[mid] == x then return mid elseif a[mid] < x then lo = mid + 1 else hi = mid - 1 end
  end
  return nil
end
printh(tostring(bsearch(primes, 97)) .. " " .. tostring(bsearch(primes, 98)))

-- six queens: count the solutions
local function queens(n)
  local cols, d1, d2, count = {}, {}, {}, 0
  local function place(r)
    if r > n then count = count + 1; return end
    for c = 1, n do
      if not cols[c] and not d1[r + c] and not d2[r - c + n] then
        cols[c], d1[r + c], d2[r - c + n] = true, true, true
        place(r + 1)
        cols[c], d1[r + c], d2[r - c + n] = nil, nil, nil
      end
    end
  end
  place(1)
  return count
end
printh(queens(6) .. " " .. queens(7))

-- memoised partition counts
local memo = {}
local function partitions(n, k)
  if n == 0 then return 1 end
  if n < 0 or k == 0 then return 0 end
  local key = n * 100 + k
  if memo[key] then return memo[key] end
  local v = partitions(n - k, k) + partitions(n, k - 1)
  memo[key] = v
  return v
end
printh(partitions(30, 30) .. " " .. partitions(25, 25))

-- run-length encoding of a string built in a loop
local src = ""
local letters = {"a", "b", "c"}
for i = 1, 9 do
  for j = 1, i % 4 + 1 do src = src .. letters[i % 3 + 1] end
end
printh(src .. " " .. #src)

-- state machine over a list of events
local transitions = {idle = {go = "run"}, run = {stop = "idle", jump = "air"}, air = {land = "run"}}
local state, trace = "idle", "idle"
for _, ev in ipairs({"go", "jump", "land", "stop", "jump", "go"}) do
  local nxt = transitions[state][ev]
  if nxt then state = nxt; trace = trace .. ">" .. state end
end
printh(trace)

-- particles moving in sixteenths with bounces
local parts = {}
for k = 1, 8 do parts[k] = {x = k * 8, y = 64, dx = (k % 3 - 1) * 0.5, dy = -k * 0.25} end
for step = 1, 200 do
  for _, p in ipairs(parts) do
    p.x, p.y = p.x + p.dx, p.y + p.dy
    p.dy = p.dy + 0.0625
    if p.y > 120 then p.y, p.dy = 120, -p.dy end
    if p.x < 0 or p.x > 127 then p.dx = -p.dx end
  end
end
local pos = {}
for k = 1, #parts do pos[k] = parts[k].x .. "," .. parts[k].y end
printh(join(pos))
