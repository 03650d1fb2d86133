// The inspector's record of the selected object, rebuilt every frame so world values follow a
// playing animation.
import * as THREE from 'three'
import { trimmedName } from './formats'
import { hierarchyPath, isMesh, materialsOf, triangleCountOf, vertexCountOf } from './modelParts'

export interface TransformText {
  position: string[]
  rotation: string[]
  scale: string[]
}

export interface SelectedInfo {
  name: string
  type: string
  parentName: string
  childrenCount: number
  uuidShort: string
  sameMaterialCount: number
  visible: boolean
  local: { position: number[]; rotation: number[]; scale: number[] }
  world: TransformText
  details: { label: string; value: string }[]
}

const deg = THREE.MathUtils.radToDeg
const fixed = (digits: number) => (v: number) => Number(v.toFixed(digits))

function detailsOf(object: THREE.Object3D): { label: string; value: string }[] {
  if (isMesh(object)) {
    const materials = materialsOf(object)
    return [
      { label: '几何体', value: object.geometry.name || object.geometry.type || '未命名' },
      { label: '材质', value: materials.map((m) => m.name || m.type).join(', ') || '无' },
      { label: '顶点数', value: String(vertexCountOf(object.geometry)) },
      { label: '三角形', value: String(triangleCountOf(object.geometry)) },
      { label: '蒙皮', value: (object as THREE.SkinnedMesh).isSkinnedMesh ? '是' : '否' },
    ]
  }
  const light = object as THREE.Light
  if (light.isLight) {
    return [
      { label: '光源类型', value: light.type },
      { label: '颜色', value: light.color ? `#${light.color.getHexString()}` : '#ffffff' },
      { label: '强度', value: light.intensity.toFixed(2) },
    ]
  }
  return [
    { label: '节点类型', value: object.type },
    { label: '层级路径', value: hierarchyPath(object) },
  ]
}

export function selectedInfoOf(object: THREE.Object3D, sameMaterialCount: number): SelectedInfo {
  const p = new THREE.Vector3()
  const q = new THREE.Quaternion()
  const s = new THREE.Vector3()
  object.matrixWorld.decompose(p, q, s)
  const e = new THREE.Euler().setFromQuaternion(q, 'XYZ')
  const join = (values: number[], digits: number) => values.map((v) => v.toFixed(digits)).join(', ')
  const parent = object.parent
  return {
    name: trimmedName(object.name, object.type),
    type: object.type,
    parentName: parent ? trimmedName(parent.name, parent.type) || '无' : '无',
    childrenCount: object.children.length,
    uuidShort: object.uuid.slice(0, 8),
    sameMaterialCount,
    visible: object.visible,
    local: {
      position: object.position.toArray().map(fixed(3)),
      rotation: [object.rotation.x, object.rotation.y, object.rotation.z].map((r) => Number(deg(r).toFixed(2))),
      scale: object.scale.toArray().map(fixed(3)),
    },
    world: {
      position: [join(p.toArray(), 3)],
      rotation: [join([e.x, e.y, e.z].map(deg), 2)],
      scale: [join(s.toArray(), 3)],
    },
    details: detailsOf(object),
  }
}
