// The settings dialog's shared control styles (dark surfaces; the light theme remaps them).
export const ui = {
  primary:
    'rounded-xl bg-primary px-3.5 py-1.5 text-xs font-semibold text-primary-foreground shadow-sm transition hover:brightness-110 focus-visible:ring-2 focus-visible:ring-sky-500 focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50',
  secondary:
    'rounded-xl border border-slate-700 px-3 py-1.5 text-xs font-medium text-slate-200 transition-colors hover:bg-slate-800 hover:text-white focus-visible:ring-2 focus-visible:ring-sky-500 focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50',
  link: 'rounded-md px-1.5 py-0.5 text-xs font-medium text-sky-400 hover:bg-sky-500/10 hover:text-sky-300',
  label: 'text-xs font-semibold tracking-wide text-slate-400 uppercase',
  input:
    'w-full rounded-xl border border-slate-700 bg-slate-950/60 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 focus:border-sky-500 focus:ring-1 focus:ring-sky-500 focus:outline-none',
  icon: 'rounded-lg p-1.5 text-slate-400 transition-colors hover:bg-slate-800 hover:text-white disabled:cursor-not-allowed disabled:opacity-50',
  card: 'rounded-2xl border border-slate-800 bg-slate-900/60 p-4',
} as const
