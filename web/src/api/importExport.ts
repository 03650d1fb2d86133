// Commands answered by the native import/export module: the project folder and whole packages.
// None of them catches.
import { invoke } from '../bridge'
import type { ExportPackageAnswer, ImportPackageAnswer } from './types'

export function getProjectDirectory(): Promise<string> {
  return invoke<string>('get_project_directory')
}

export function exportFullPackageCmd(outputPath: string): Promise<ExportPackageAnswer | null> {
  return invoke<ExportPackageAnswer | null>('export_full_package_cmd', { outputPath })
}

/** Stages a package for the next start; the program has to close for it to take effect. */
export function importFullPackageCmd(packagePath: string): Promise<ImportPackageAnswer | null> {
  return invoke<ImportPackageAnswer | null>('import_full_package_cmd', { packagePath })
}
