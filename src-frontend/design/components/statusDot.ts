import type { StatusKind } from './types'

export interface DotPresentation {
  glyph: string
  color: string
  background: string
  shape: 'circle' | 'square' | 'ring' | 'triangle' | 'rounded'
}

const DOTS: Record<StatusKind, DotPresentation> = {
  live: { glyph: '●', color: '#3FB950', background: 'rgba(63,185,80,.16)', shape: 'circle' },
  building: { glyph: '◧', color: '#2BD4E3', background: 'rgba(43,212,227,.16)', shape: 'square' },
  queued: { glyph: '○', color: '#8B949E', background: 'transparent', shape: 'ring' },
  warning: { glyph: '!', color: '#D29922', background: 'rgba(210,153,34,.16)', shape: 'triangle' },
  failed: { glyph: '✕', color: '#F85149', background: 'rgba(248,81,73,.18)', shape: 'rounded' },
  rolledback: { glyph: '↺', color: '#A371F7', background: 'rgba(163,113,247,.16)', shape: 'circle' },
}

/** A status outside the six shows as idle (the queued ring) rather than as nothing. */
export function dotPresentation(status: string): DotPresentation {
  return Object.hasOwn(DOTS, status) ? DOTS[status as StatusKind] : DOTS.queued
}

export function glyphSize(size: number): number {
  return Math.round(size * 0.6)
}
