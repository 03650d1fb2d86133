// The splat renderer ships no type declarations.
declare module '@mkkellogg/gaussian-splats-3d'
