// Where a process's resident memory lies, from /proc/<pid>/smaps: the allocator's heap, anonymous
// maps by size, the GL driver's and other files' maps, stacks. The soak prints it for the web
// process at its first sample and at its peak.
import { readFileSync } from 'node:fs'

const MIB = 1048576

// Groups of resident bytes by where they lie; `text` is the content of an smaps file.
export function smapsGroups(text) {
  const groups = new Map()
  let name = null
  let size = 0
  const add = (group, rss) => groups.set(group, (groups.get(group) ?? 0) + rss)
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line)
    if (head) {
      size = parseInt(head[2], 16) - parseInt(head[1], 16)
      name = head[3].trim()
      continue
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line)
    if (!rss || name === null) continue
    add(groupOf(name, size), Number(rss[1]) * 1024)
  }
  return groups
}

function groupOf(name, size) {
  if (name === '[heap]') return 'heap'
  if (name.startsWith('[stack')) return 'stacks'
  if (name === '') {
    if (size >= 64 * MIB) return 'anon maps >= 64 MiB'
    if (size >= 8 * MIB) return 'anon maps 8-64 MiB'
    if (size >= MIB) return 'anon maps 1-8 MiB'
    return 'anon maps < 1 MiB'
  }
  if (name.startsWith('/memfd:') || name.startsWith('/dev/shm')) return 'shared memory'
  if (/dri|llvm|mesa|gallium|libGL/i.test(name)) return 'GL driver files'
  if (name.startsWith('[')) return name
  return 'other files'
}

// One line per group, largest first, in MiB; null when the process cannot be read.
export function smapsSummary(pid) {
  let text
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8')
  } catch {
    return null
  }
  return [...smapsGroups(text)]
    .filter(([, bytes]) => bytes >= MIB)
    .sort((a, b) => b[1] - a[1])
    .map(([group, bytes]) => `${group} ${(bytes / MIB).toFixed(0)}`)
    .join(', ')
}
