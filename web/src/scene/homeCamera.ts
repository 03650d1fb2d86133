// Where both scenes' camera starts and returns to on an exhibit switch.
export const HOME_CAMERA = Object.freeze({ fov: 50, near: 0.1, far: 100, position: [7, 1, 9] as const, target: [0, 0, 0] as const })
