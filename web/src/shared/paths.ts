// Names within paths, local or relative, written with "/" or "\".

/** The last segment of a path, trailing separators left out: "b" of "a/b/" and of "a\b". */
export function lastSegment(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '')
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1)
}
